#include "base/temp_name.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace zelvorine {
namespace {

constexpr char kTagAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kTagLength = 8;
constexpr const char* kPartialAffix = ".partial-";

// FNV-1a, 32 bits: enough to tell long names that share their start apart.
std::uint32_t name_hash(const std::string& text) {
  std::uint32_t hash = 2166136261u;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

// The longest start of `text` within `bytes` that does not end inside a UTF-8 character.
std::string utf8_prefix(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Random bytes from the kernel; if it has none to give, a mix of the clock, the process and a
// counter, which exclusive creation makes safe all the same (only guessable).
void fill_random(std::array<unsigned char, kTagLength>& bytes) {
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, GRND_NONBLOCK);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (got == bytes.size()) return;
  static std::atomic<std::uint64_t> counter{0};
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(getpid()) << 48) ^ (counter++ * 0x9E3779B97F4A7C15u);
  for (auto& byte : bytes) {
    mix ^= mix >> 33;
    mix *= 0xFF51AFD7ED558CCDu;
    byte = static_cast<unsigned char>(mix >> 56);
  }
}

}  // namespace

std::string temporary_file_name(const std::string& target_name, const std::string& tag) {
  const std::size_t affixes = 1 + std::char_traits<char>::length(kPartialAffix) + tag.size();
  std::string stem = target_name;
  if (affixes + stem.size() > kMaxFileNameBytes) {
    char hash[16];
    std::snprintf(hash, sizeof hash, "~%08x", static_cast<unsigned>(name_hash(target_name)));
    const std::size_t room = kMaxFileNameBytes - affixes - std::char_traits<char>::length(hash);
    stem = utf8_prefix(target_name, room) + hash;
  }
  return "." + stem + kPartialAffix + tag;
}

std::string random_tag() {
  std::array<unsigned char, kTagLength> bytes{};
  fill_random(bytes);
  std::string tag;
  for (const unsigned char byte : bytes) tag += kTagAlphabet[byte % (sizeof kTagAlphabet - 1)];
  return tag;
}

TemporaryFile create_temporary_file(const std::string& target) {
  const std::filesystem::path path(target);
  const std::string name = path.filename().string();
  const std::filesystem::path directory = path.parent_path();
  TemporaryFile result;
  // A clash with an existing name is drawn again; many in a row mean something else is wrong.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string candidate = (directory / temporary_file_name(name, random_tag())).string();
    const int fd =
        open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      result.fd = fd;
      result.path = candidate;
      result.error = 0;
      return result;
    }
    result.error = errno;
    if (errno != EEXIST && errno != EINTR) break;
  }
  return result;
}

}  // namespace zelvorine
