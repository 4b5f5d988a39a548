#include "colour/hue_wheel.h"
#include "frame/render_path.h"
#include "module/module_info.h"

namespace {

int32_t ORVEL_CDECL Initialize() {
    orvel::BuildHueWheel(orvel::HueWheel.data());
    return 1;
}

int32_t ORVEL_CDECL Render(uint32_t* buffer, int32_t width, int32_t height, int32_t pitch,
                           const uint8_t* snapshot) {
    return orvel::RenderFrame(buffer, width, height, pitch, snapshot);
}

int32_t ORVEL_CDECL ReservedOpA() {
    return 1;
}
int32_t ORVEL_CDECL ReservedOpB() {
    return 1;
}

// The descriptor and the zero bytes a host may read past its end, as one object so that nothing
// else can be placed between them.
struct DescriptorStorage {
    ModuleInfo info;
    unsigned char tail[kModuleInfoTailBytes];
};

constinit const DescriptorStorage descriptor = {
    {0, "Zintara :: Orvel (v1.2b)", 6, Initialize, Render, ReservedOpA, ReservedOpB},
    {},
};

}  // namespace

extern "C" const ModuleInfo* ORVEL_CDECL QueryModule(void) {
    return &descriptor.info;
}
