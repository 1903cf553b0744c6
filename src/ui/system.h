// What the window needs of the system integration: routing the computer
// through the proxy and trusting its authority. The system manager provides
// it where the platform has one.
#pragma once

#include <memory>

#include "base/error.h"

namespace pelwin::sysproxy {
class Manager;
}

namespace pelwin::ui {

// Enable, Disable and RemoveCA may wait on the system's confirmation
// prompts and run on a task of their own; Routed and Supported answer at
// once and are asked on the GUI thread.
class System {
 public:
  virtual ~System() = default;
  // Restores the system proxy setting that routing replaced.
  virtual base::Result<void> Disable() = 0;
  // Installs the authority when missing and routes the system through the
  // listener.
  virtual base::Result<void> Enable() = 0;
  virtual base::Result<void> RemoveCA() = 0;
  virtual bool Routed() = 0;
  virtual bool Supported() = 0;
};

// The system manager as the window sees it; none for no manager, not one
// that answers false. The manager must outlive what is returned.
std::shared_ptr<System> managerSystem(sysproxy::Manager* m);

}  // namespace pelwin::ui
