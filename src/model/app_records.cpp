#include "model/app_records.h"

#include "model/json.h"

namespace nimbrel::model {

Json to_json(const AppStatus& s) {
    Json o = Json::object();
    o["captureStatus"] = s.captureStatus;
    o["proxyStatus"] = s.proxyStatus;
    o["certificateStatus"] = s.certificateStatus;
    o["port"] = s.port;
    o["sessionCount"] = s.sessionCount;
    o["lastError"] = s.lastError ? Json(*s.lastError) : Json(nullptr);
    return o;
}

Json to_json(const AppSettings& s) {
    Json o = Json::object();
    o["listenAddress"] = s.listenAddress;
    o["port"] = s.port;
    o["maxBodySizeKb"] = s.maxBodySizeKb;
    o["autoEnableSystemProxy"] = s.autoEnableSystemProxy;
    o["restoreProxyOnExit"] = s.restoreProxyOnExit;
    o["defaultExportFormat"] = s.defaultExportFormat;
    return o;
}

}  // namespace nimbrel::model
