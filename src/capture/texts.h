#pragma once
// Every text of capture control that the user or the interface sees, written once.

#include <initializer_list>
#include <string>
#include <string_view>

namespace nimbrel::capture::text {

// Command replies.
inline constexpr std::string_view session_not_found = "session not found";
inline constexpr std::string_view unsupported_export_format = "unsupported export format";
inline constexpr std::string_view failed_to_write_export_file = "failed to write export file ";
inline constexpr std::string_view lan_address_not_found =
    "无法自动检测局域网 IPv4 地址，请确认电脑已连接 "
    "Wi\u2011Fi/局域网，或在设置中手动填写可被手机访问的监听地址。";

// Status values.
inline constexpr std::string_view capture_stopped = "stopped";
inline constexpr std::string_view capture_running = "running";
inline constexpr std::string_view proxy_disabled = "disabled";
inline constexpr std::string_view proxy_enabled = "enabled";
inline constexpr std::string_view proxy_error = "error";

// lastError texts of capture start and stop.
inline constexpr std::string_view configure_proxy_manually = "; Please manually configure proxy to ";
inline constexpr std::string_view failed_to_create_recovery_directory =
    "Failed to create recovery directory: ";
inline constexpr std::string_view crash_recovery_unavailable =
    "; Crash recovery unavailable - please stop capture normally or manually check proxy settings if crash "
    "occurs";
inline constexpr std::string_view failed_to_restore_system_proxy = "Failed to restore system proxy: ";

// lastError texts of the certificate commands.
inline constexpr std::string_view failed_to_generate_ca = "Failed to generate CA: ";
inline constexpr std::string_view failed_to_remove_ca_files = "Failed to remove CA files: ";
inline constexpr std::string_view ca_trusted_but_not_persisted = "CA trusted but failed to persist status: ";
inline constexpr std::string_view manual_install_required_at = "; Manual install required at: ";
inline constexpr std::string_view failed_to_execute_certutil = "Failed to execute certutil: ";
inline constexpr std::string_view failed_to_install_ca_certificate = "Failed to install CA certificate";

// The trust installation tool, as SystemPrograms names the system's tools.
inline constexpr std::string_view certutil_program = "certutil";

// Dispatcher texts ({} filled in order).
inline constexpr std::string_view command_not_found = "Command {} not found";
inline constexpr std::string_view invalid_args = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view missing_required_key = "command {} missing required key {}";
inline constexpr std::string_view bytes_payload =
    "command {} expected a value for key {} but the IPC call used a bytes payload";

}  // namespace nimbrel::capture::text

namespace nimbrel::capture {

/// Fills each "{}" of `pattern` with the next argument, in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> arguments);

/// "Command NAME not found": the answer of the command bridge to a command nobody handles,
/// from the capture dispatcher and from the shell's own router alike.
std::string command_not_found_text(std::string_view command);

/// "invalid args `KEY` for command `COMMAND`: REASON": the command bridge's refusal of one
/// argument, from the capture dispatcher and from the shell's command groups alike.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace nimbrel::capture
