// audio_decoder.hpp: decoding the music with FFmpeg (to be written).
#pragma once
