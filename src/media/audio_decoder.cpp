#include "media/audio_decoder.hpp"

#include "app/errors.hpp"

namespace zelvorine {

struct AudioDecoder::State {};

AudioDecoder::AudioDecoder(const std::filesystem::path&, int, int) {
  throw FatalError("not implemented yet: audio decoder");
}
AudioDecoder::~AudioDecoder() = default;
std::size_t AudioDecoder::read(float*, std::size_t) { return 0; }
int AudioDecoder::sample_rate() const { return 0; }
int AudioDecoder::channels() const { return 0; }
double AudioDecoder::duration() const { return 0.0; }

}  // namespace zelvorine
