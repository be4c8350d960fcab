// make_icons: the program's icon theme entries, made from the logo at build time.
//
// make_icons LOGO.svg OUT_DIR writes OUT_DIR/hicolor/NxN/apps/zelvorine.png for the usual sizes
// (the logo's visible drawing framed square and centred, transparent around it, as the window
// icon is) and OUT_DIR/hicolor/scalable/apps/zelvorine.svg (the logo itself, its root element
// given the same square frame as a viewBox). One run on the main thread; any failure prints its
// message and ends with status 1.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "media/png_file.hpp"
#include "render/logo.hpp"

namespace {

namespace fs = std::filesystem;
using zelvorine::FatalError;

const std::vector<int> kSides = {16, 24, 32, 48, 64, 128, 256};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw FatalError("cannot read " + path.string());
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw FatalError("cannot write " + path.string());
}

// The document with its root start tag replaced by one that frames `frame` square.
std::string square_svg(const std::string& svg, const zelvorine::IconFrame& frame,
                       const fs::path& path) {
  const auto root = svg.find("<svg");
  const auto root_end = root == std::string::npos ? root : svg.find('>', root);
  if (root_end == std::string::npos) throw FatalError(path.string() + " has no <svg> element");
  std::ostringstream tag;
  tag << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""
      << " width=\"256\" height=\"256\" viewBox=\"" << frame.x << " " << frame.y << " "
      << frame.side << " " << frame.side << "\">";
  return svg.substr(0, root) + tag.str() + svg.substr(root_end + 1);
}

void make_icons(const fs::path& logo, const fs::path& out_dir) {
  const auto icons = zelvorine::rasterise_icons(logo, kSides);
  for (const auto& icon : icons) {
    const int side = icon.width;
    const auto dir = out_dir / "hicolor" / (std::to_string(side) + "x" + std::to_string(side)) /
                     "apps";
    fs::create_directories(dir);
    zelvorine::write_png(dir / "zelvorine.png", {side, side}, icon.rgba.data());
  }
  const auto dir = out_dir / "hicolor" / "scalable" / "apps";
  fs::create_directories(dir);
  write_text(dir / "zelvorine.svg",
             square_svg(read_text(logo), zelvorine::icon_frame(logo), logo));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Usage: make_icons LOGO.svg OUT_DIR\n";
    return 2;
  }
  try {
    make_icons(argv[1], argv[2]);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "make_icons: " << error.what() << "\n";
    return 1;
  }
}
