#include "ui/system.h"

#include "sysproxy/sysproxy.h"

namespace pelwin::ui {

namespace {

class manager : public System {
 public:
  explicit manager(sysproxy::Manager& m) : m_(m) {}
  base::Result<void> Disable() override { return m_.Disable(); }
  base::Result<void> Enable() override { return m_.Enable(); }
  base::Result<void> RemoveCA() override { return m_.RemoveCA(); }
  bool Routed() override { return m_.Routed(); }
  bool Supported() override { return m_.Supported(); }

 private:
  sysproxy::Manager& m_;
};

}  // namespace

std::shared_ptr<System> managerSystem(sysproxy::Manager* m) {
  if (!m) return nullptr;
  return std::make_shared<manager>(*m);
}

}  // namespace pelwin::ui
