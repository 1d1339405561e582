// The current user's proxy settings as WinHTTP reads them, and WinHTTP resolving a PAC script
// or auto-detection for one URL.
#include <windows.h>
#include <winhttp.h>

#include <memory>

#include "platform/wide_text.h"
#include "transfer/proxy.h"

namespace plenvik {
namespace {

// Takes a text WinHTTP allocated and frees it.
std::string takeText(LPWSTR text) {
  if (!text) return {};
  std::string out = utf8FromWide(text);
  ::GlobalFree(text);
  return out;
}

struct InternetCloser {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Session = std::unique_ptr<void, InternetCloser>;

std::optional<ResolvedProxy> resolveForUrl(const SystemProxySettings& settings,
                                           std::string_view url) {
  const Session session(::WinHttpOpen(L"plenvik", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return std::nullopt;
  const std::wstring configUrl = wideFromUtf8(settings.autoConfigUrl);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (settings.autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!configUrl.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = configUrl.c_str();
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  const std::wstring wideUrl = wideFromUtf8(url);
  if (!::WinHttpGetProxyForUrl(session.get(), wideUrl.c_str(), &options, &info))
    return std::nullopt;
  ResolvedProxy resolved;
  std::string proxy = takeText(info.lpszProxy);
  resolved.bypass = takeText(info.lpszProxyBypass);
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) resolved.proxy = std::move(proxy);
  return resolved;
}

}  // namespace

SystemProxy hostSystemProxy() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  SystemProxySettings settings;
  settings.autoDetect = config.fAutoDetect != FALSE;
  settings.autoConfigUrl = takeText(config.lpszAutoConfigUrl);
  settings.proxy = takeText(config.lpszProxy);
  settings.bypass = takeText(config.lpszProxyBypass);
  if (!settings.autoDetect && settings.autoConfigUrl.empty() && settings.proxy.empty()) return {};
  SystemProxy system;
  system.settings = settings;
  if (settings.autoDetect || !settings.autoConfigUrl.empty()) {
    system.resolve = [settings](std::string_view url) { return resolveForUrl(settings, url); };
  }
  return system;
}

}  // namespace plenvik
