#include "media/music_clock.hpp"
