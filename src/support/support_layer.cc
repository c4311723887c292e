// Start-up and exit of the support layer.
#include "support/support_layer.h"

#include "support/error_report.h"

namespace tarv::support {

void SupportLayer::supportinit() {
  rt_.linkexit([this] { supportexit(); });
  params_.takeall();
}

void SupportLayer::supportexit() {
  if (params_.paraminopen()) params_.closeparamin();
  reporterror(rt_, objects_, kSupportHeading);
}

}  // namespace tarv::support
