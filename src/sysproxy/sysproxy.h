// Routing the whole computer through the program: the authority goes into
// the user's trusted root store and the user's system proxy setting points
// at the listener, and both are undone again. A crash must not leave the
// computer pointing at a dead proxy, so every change is written to a small
// journal first, which the next start (or restore-system) reads back.
//
// The platform's part sits behind `backend`; only Windows has one. Without
// it the manager still reads and clears its journal but changes nothing.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pelwin::sysproxy {

// The system proxy setting as the back-end read it, by setting name; the
// manager keeps it without looking inside.
using Snapshot = std::map<std::string, std::string>;

// What the manager needs from the platform. Certificates are given as
// their DER bytes, which identify them in the root store.
class backend {
 public:
  virtual ~backend() = default;
  // Whether the root store holds a certificate with exactly these bytes.
  virtual base::Result<bool> caInstalled(std::string_view der) = 0;
  // Adds the certificate, replacing an identical one.
  virtual base::Result<void> installCA(std::string_view der, const std::string& pemPath) = 0;
  // Deletes the certificate; absent is no error.
  virtual base::Result<void> removeCA(std::string_view der) = 0;
  // Puts the setting back and tells running applications.
  virtual base::Result<void> restore(const Snapshot& s) = 0;
  // Points the setting at host:port and tells running applications.
  virtual base::Result<void> route(std::string_view host, std::string_view port) = 0;
  // Whether the setting is on and names exactly host:port.
  virtual base::Result<bool> routedTo(std::string_view host, std::string_view port) = 0;
  virtual base::Result<Snapshot> snapshot() = 0;
};

// Carried by errUnsupported().
inline constexpr base::ErrorKind kUnsupported{"unsupported"};
// "setting up this system automatically is not supported here; see pelwin
// export-ca for manual steps": an operation needed a back-end.
base::Error errUnsupported();

// The journal's record, as the file "system.json" holds it.
struct journal {
  // The setting from before the computer was routed; present exactly while
  // it is routed.
  std::optional<Snapshot> Proxy;
  // The listener the setting was pointed at, "host:port".
  std::string Addr;
  // The program itself put the authority into the store and has not taken
  // it out since.
  bool CAInstalled = false;
};

class Manager {
 public:
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Restores the setting that routing replaced; nothing to do when not
  // routed. A failure keeps the journal for another attempt.
  base::Result<void> Disable();
  // Installs the authority when the store lacks it, then routes the
  // setting through the listener; when routing fails the old setting is
  // put back before the error returns.
  base::Result<void> Enable();
  // Deletes the authority from the store, whoever put it there.
  base::Result<void> RemoveCA();
  // Whether the journal says the computer is routed.
  bool Routed() const;
  // Whether there is a back-end at all.
  bool Supported() const { return b != nullptr; }

  // Undoes a routing left over from an earlier run, when the setting still
  // points where that run pointed it; the journal's entry goes either way.
  // The message says what was done (empty when nothing was).
  base::Result<std::string> Recover();
  // Restores the setting and, when `removeCA` is set and the program
  // installed the authority itself, removes it. Both failures are joined,
  // one per line.
  base::Result<void> Shutdown(bool removeCA);

 private:
  friend base::Result<std::unique_ptr<Manager>> newManager(std::unique_ptr<backend>, std::string_view, std::string,
                                                           std::string, std::string);
  Manager() = default;

  // Each with mu held.
  base::Result<void> disable();
  base::Result<void> removeCA();
  base::Result<void> save();

  // Held for the whole of every operation, back-end calls included: adding
  // to the store can wait on a system prompt, and nothing may interleave.
  mutable std::mutex mu;
  std::unique_ptr<backend> b;
  std::string path;  // empty: no journal is kept
  std::string host;
  std::string port;
  std::string cert;  // DER
  std::string pemPath;
  journal j;
};

// A manager over `b` (none: no back-end) for the listener at `listenAddr`;
// reads the journal at `journalPath`, which may be missing.
base::Result<std::unique_ptr<Manager>> newManager(std::unique_ptr<backend> b, std::string_view listenAddr,
                                                  std::string certDER, std::string pemPath, std::string journalPath);

// A manager with the platform's back-end (Windows' own; none elsewhere),
// for the authority whose certificate has these DER bytes.
base::Result<std::unique_ptr<Manager>> New(std::string_view listenAddr, std::string certDER, std::string pemPath,
                                           std::string journalPath);

// <configuration folder>/pelwin/system.json; the folder's error unchanged.
base::Result<std::string> DefaultJournalPath();

}  // namespace pelwin::sysproxy
