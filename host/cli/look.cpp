// What render, play and analyse share: the look options and the module (the sound: input.cpp).
#include "host/cli/commands.h"

namespace orvel {

Result<Look> LookFor(const LookOptions& options) {
    // In the table's order, so that the scale is known when "--gain auto" is checked against it.
    Look look;
    for (int i = 0; i < LookOptionCount(); ++i) {
        const std::string name = LookOption(i).name;
        if (const auto typed = options.typed.find(name); typed != options.typed.end())
            if (Status s = SetLookText(look, name, typed->second, OptionNames{"--"}); !s)
                return AsKind(s.error(), Failure::Usage);
    }
    return look;
}

Result<std::shared_ptr<const Module>> LoadModule(const LookOptions& look) {
    Result<Module> module = Module::Load(look.module.empty() ? DefaultModulePath() : look.module);
    if (!module) return module.error();
    return std::make_shared<const Module>(std::move(*module));
}

}  // namespace orvel
