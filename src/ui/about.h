// The About window, the window that reports that the desktop mode could not
// start, and the offer of a newer release.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "version/version.h"

class QWidget;

namespace pelwin::ui {

// The product's site, its domain as the About window shows it, and the
// download page the update offer opens.
inline constexpr std::string_view kSiteURL = "https://pelwin.dev/";
inline constexpr std::string_view kSiteDomain = "pelwin.dev";
inline constexpr std::string_view kDownloadURL = "https://pelwin.dev/#download";

// "Pelwin 0.9.4 (abc1234) · Qt 6.4.2 · g++ 12.2.0 · linux/amd64": the
// version text, the toolkit when the build recorded its version, the
// compiler, the operating system and the processor of the build.
std::string buildLine(const std::optional<version::BuildInfo>& info = version::Embedded());

// The About window, titled "About Pelwin", 420 × 380 and not resizable;
// not shown yet.
QWidget* newAboutWindow(QWidget* owner);

// The start-up failure window: the message over a footer with "Quit",
// which calls onQuit; 440 × 180, not shown yet.
QWidget* newFatalWindow(const QString& message, std::function<void()> onQuit);

// Shows the failure window in an application of its own (unless one
// exists) until it is closed or "Quit" is pressed.
void Fatal(const std::string& message);

// "Pelwin 1.0.0 is available. You have 0.9.4."
std::string updateOfferText(std::string_view latest);

}  // namespace pelwin::ui
