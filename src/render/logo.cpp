#include "render/logo.hpp"

#include "app/errors.hpp"

namespace zelvorine {

LogoImage rasterise_logo(const std::filesystem::path&, int, int) {
  throw FatalError("not implemented yet: logo");
}

}  // namespace zelvorine
