// modinstall: stages files into an application folder's mods folder the way a drop on the
// window does, prints the batch, and with `commit` or `discard` finishes it.
//
//   modinstall --app <folder> stage|commit|discard <files...>
#include <cstdio>
#include <list>
#include <string>

#include "tavrin/paths.hpp"
#include "tavrinui/mod_installer.hpp"

namespace {

int usage() {
    std::fprintf(stderr, "usage: modinstall --app <folder> stage|commit|discard <files...>\n");
    return 2;
}

} // namespace

// "--app" and its folder may stand anywhere. The first other argument becomes the verb, and the
// ones after it are files, in the order given.
int main(int argc, char** argv) {
    std::string app;
    std::string verb;
    std::list<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--app" && i + 1 < argc) {
            app = argv[++i];
        } else if (verb.empty()) {
            verb = arg;
        } else {
            files.emplace_back(arg);
        }
    }
    if (app.empty() || (verb != "stage" && verb != "commit" && verb != "discard") || files.empty())
        return usage();
    // Has to come before staging, which places the files in the mods folder under this path.
    tavrin::set_config_path(app);

    tavrinui::ModInstallBatch batch;
    tavrinui::stage_mod_install(files, batch);
    // Errors and pending installs are independent lists: a batch with errors still shows its
    // pending entries, and the verb below is applied to it all the same.
    for (const std::string& error : batch.errors)
        std::printf("error: %s\n", error.c_str());
    for (const tavrinui::PendingModInstall& install : batch.pending) {
        std::printf("pending: %s \"%s\" %s -> %s%s\n", install.mod_id.c_str(), install.display_name.c_str(),
                    install.version.to_string().c_str(), install.mod_path.c_str(),
                    install.overwrites_existing ? " (overwrites)" : "");
        for (const std::filesystem::path& file : install.additional_files)
            std::printf("  with: %s\n", file.c_str());
    }
    // `stage` stops after the printout and makes neither call. The other verbs collect into a
    // fresh list, so staging errors are not printed a second time.
    if (verb != "stage") {
        std::vector<std::string> errors;
        if (verb == "commit") {
            tavrinui::commit_mod_install(batch, errors);
        } else {
            tavrinui::discard_mod_install(batch, errors);
        }
        for (const std::string& error : errors)
            std::printf("%s error: %s\n", verb.c_str(), error.c_str());
    }
    // Staging and finishing errors show only in the output; the exit status stays 0.
    return 0;
}
