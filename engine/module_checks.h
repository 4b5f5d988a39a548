// What every host checks of a module's descriptor before calling it: all four operations are
// there. MissingOperations is empty for a usable descriptor, and otherwise the message a host
// shows after the module's name ("the module's descriptor has no Render, reserved B operation").
#pragma once

#include <string>
#include <utility>

namespace orvel {

inline std::string MissingOperations(bool initialize, bool render, bool reservedA, bool reservedB) {
    std::string missing;
    for (auto [present, name] : {std::pair{initialize, "Initialize"},
                                 {render, "Render"},
                                 {reservedA, "reserved A"},
                                 {reservedB, "reserved B"}})
        if (!present) missing += std::string(missing.empty() ? "" : ", ") + name;
    return missing.empty() ? missing : "the module's descriptor has no " + missing + " operation";
}

}  // namespace orvel
