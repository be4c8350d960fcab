#include "media/progress.hpp"

namespace zelvorine {

std::string progress_line(const ExportProgress&) { return {}; }
std::string summary_line(const ExportProgress&, const std::string&) { return {}; }

}  // namespace zelvorine
