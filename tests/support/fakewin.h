// A stand-in for the Windows calls under the system back-end: a proxy
// setting that tells null strings from empty ones, a root store of
// certificate bytes, a log of every call, and any call made to fail (or to
// stop the process, for crash tests) through a hook.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sysproxy/winbackend.h"

namespace pelwin::testing {

class FakeWin : public sysproxy::winAPI, public std::enable_shared_from_this<FakeWin> {
 public:
  // The system's state.
  sysproxy::perConnOptions options{.flags = sysproxy::kProxyTypeDirect};
  std::vector<std::string> root;  // DER of each certificate in the store
  // Every call by name, in order: "query", "set", "settingsChanged",
  // "refresh", "open", "close", "enum", "create", "add", "delete".
  std::vector<std::string> log;
  // Calls by name that fail with the given text, every time.
  std::map<std::string, std::string> failing;
  // Runs at the start of every call, after it is logged; an error fails it.
  std::function<std::optional<std::string>(const std::string& call)> hook;
  // Each "set" call's options, in order.
  std::vector<sysproxy::perConnOptions> sets;
  int openStores = 0;
  // The flags the settings dialog shows, where they differ from
  // options.flags (the system cleared auto-detection after it found
  // nothing); a change sets both alike.
  std::optional<uint32_t> flagsUI;
  // False for a system before Windows 7, which refuses the dialog's flags.
  bool knowsFlagsUI = true;
  // The flags option of each "query" call, in order.
  std::vector<uint32_t> flagQueries;

  base::Result<sysproxy::perConnOptions> queryOptions(uint32_t flagsOption) override {
    if (auto e = enter("query")) return base::fail(*e);
    flagQueries.push_back(flagsOption);
    sysproxy::perConnOptions o = options;
    if (flagsOption == sysproxy::kPerConnFlagsUI) {
      if (!knowsFlagsUI) return base::fail("The parameter is incorrect.");
      o.flags = flagsUI.value_or(options.flags);
    }
    return o;
  }
  base::Result<void> setOptions(const sysproxy::perConnOptions& o) override {
    if (auto e = enter("set")) return base::fail(*e);
    sets.push_back(o);
    options = o;
    flagsUI.reset();
    return {};
  }
  base::Result<void> settingsChanged() override {
    if (auto e = enter("settingsChanged")) return base::fail(*e);
    return {};
  }
  base::Result<void> refresh() override {
    if (auto e = enter("refresh")) return base::fail(*e);
    return {};
  }
  base::Result<std::unique_ptr<sysproxy::certStore>> openRoot() override {
    if (auto e = enter("open")) return base::fail(*e);
    ++openStores;
    return std::make_unique<Store>(shared_from_this());
  }

  // The calls of the log that are not in `skip`.
  std::vector<std::string> calls(std::initializer_list<std::string> skip = {"open", "close", "enum"}) const {
    std::vector<std::string> out;
    for (const auto& c : log) {
      if (std::find(skip.begin(), skip.end(), c) == skip.end()) out.push_back(c);
    }
    return out;
  }

 private:
  std::optional<base::Error> enter(const std::string& call) {
    log.push_back(call);
    if (hook) {
      if (auto e = hook(call)) return base::Error(*e);
    }
    if (auto it = failing.find(call); it != failing.end()) return base::Error(it->second);
    return std::nullopt;
  }

  class Cert : public sysproxy::certContext {
   public:
    Cert(std::string der, size_t index) : der_(std::move(der)), index_(index) {}
    std::string_view encoded() const override { return der_; }
    size_t index() const { return index_; }

   private:
    std::string der_;
    size_t index_;  // place in the store; npos for a context of no store
  };

  class Store : public sysproxy::certStore {
   public:
    explicit Store(std::shared_ptr<FakeWin> w) : w_(std::move(w)) {}
    ~Store() override {
      w_->log.push_back("close");
      --w_->openStores;
    }
    std::unique_ptr<sysproxy::certContext> enumerate(std::unique_ptr<sysproxy::certContext> prev) override {
      if (w_->enter("enum")) return nullptr;
      size_t next = prev ? static_cast<Cert&>(*prev).index() + 1 : 0;
      if (next >= w_->root.size()) return nullptr;
      return std::make_unique<Cert>(w_->root[next], next);
    }
    base::Result<std::unique_ptr<sysproxy::certContext>> create(std::string_view der) override {
      if (auto e = w_->enter("create")) return base::fail(*e);
      return std::make_unique<Cert>(std::string(der), std::string::npos);
    }
    base::Result<void> add(const sysproxy::certContext& c) override {
      if (auto e = w_->enter("add")) return base::fail(*e);
      std::string der(c.encoded());
      // Replacing an identical certificate leaves one copy.
      std::erase(w_->root, der);
      w_->root.push_back(der);
      return {};
    }
    base::Result<void> remove(std::unique_ptr<sysproxy::certContext> c) override {
      if (auto e = w_->enter("delete")) return base::fail(*e);
      size_t i = static_cast<Cert&>(*c).index();
      w_->root.erase(w_->root.begin() + static_cast<std::ptrdiff_t>(i));
      return {};
    }

   private:
    std::shared_ptr<FakeWin> w_;
  };
};

}  // namespace pelwin::testing
