// music_clock.hpp: the pure clock arithmetic of the music player (to be written).
#pragma once
