#include "platform/facilities.h"

#include "platform/child_process.h"
#include "platform/lan_probe.h"
#include "platform/registry.h"
#include "platform/system_programs.h"
#include "platform/temp_dir.h"

namespace nimbrel::platform {

Facilities system_facilities() {
    return Facilities{system_registry(), system_temp_dir(), system_child_processes(), system_lan_probe(),
                      system_programs()};
}

}  // namespace nimbrel::platform
