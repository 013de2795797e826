#pragma once
// The machine's facilities that the core reaches only through an interface, handed down from
// start-up: this system's own in the program, stand-ins in tests and tools.

namespace nimbrel::platform {

class ChildProcesses;
class LanProbe;
class Registry;
class SystemPrograms;
class TempDir;

/// Each member refers to an object that outlives everything the set is handed to.
struct Facilities {
    Registry& registry;
    TempDir& temp_dir;
    ChildProcesses& child_processes;
    LanProbe& lan_probe;
    SystemPrograms& system_programs;
};

/// This machine's own: system_registry(), system_temp_dir(), system_child_processes(),
/// system_lan_probe() and system_programs().
Facilities system_facilities();

}  // namespace nimbrel::platform
