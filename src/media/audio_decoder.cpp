#include "media/audio_decoder.hpp"
