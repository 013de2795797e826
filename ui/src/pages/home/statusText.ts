export function proxyStatusText(proxyStatus: string): string {
  if (proxyStatus === "enabled") {
    return "已开启";
  }
  if (proxyStatus === "error") {
    return "异常";
  }
  return "未开启";
}

export function certificateStatusText(certificateStatus: string): string {
  switch (certificateStatus) {
    case "missing":
      return "未生成";
    case "untrusted":
      return "未信任";
    case "trusted":
      return "已信任";
    case "unknown":
      return "未知";
    default:
      return "";
  }
}
