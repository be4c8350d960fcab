#include "media/music_player.hpp"

#include "app/errors.hpp"

namespace zelvorine {

struct MusicPlayer::State {};

MusicPlayer::MusicPlayer(const std::filesystem::path&) { throw FatalError("not implemented yet: music"); }
MusicPlayer::~MusicPlayer() = default;
void MusicPlayer::play() {}
void MusicPlayer::pause() {}
void MusicPlayer::resume() {}
void MusicPlayer::toggle() {}
bool MusicPlayer::paused() const { return false; }
double MusicPlayer::current_position() const { return 0.0; }
double MusicPlayer::duration() const { return 0.0; }

}  // namespace zelvorine
