// Start-up and exit of the support layer.
#include "support/support_layer.h"

#include "support/error_report.h"

namespace tarv::support {

void SupportLayer::supportinit() {
  rt_.link_exit([this] { supportexit(); });
  params_.take_all();
}

void SupportLayer::supportexit() {
  if (params_.paraminopen()) params_.close_paramin();
  reporterror(rt_, objects_, kSupportHeading);
}

}  // namespace tarv::support
