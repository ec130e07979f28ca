/*
 * Finds a shared module near the program, loads it and calls the function it exports to make the
 * preview. The library handle and the preview travel in one kel_loaded_preview, which is false
 * when a step failed, with the reason in error.
 */
#include "preview_module.h"

#include <dlfcn.h>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "filled_text.h"
#include "front_end_texts.h"

namespace {

// The folder of the running program, without following anything the
// command line or the environment names.
std::filesystem::path program_folder() {
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::filesystem::path() : program.parent_path();
}

std::vector<std::filesystem::path> module_places() {
    const std::filesystem::path folder = program_folder();
    // Without this, an empty folder would turn both places into relative paths, looked up in the
    // current directory.
    if (folder.empty()) return {};
    return {folder / KEL_PREVIEW_MODULE_NAME, folder / KEL_PREVIEW_MODULE_FROM_PROGRAM};
}

}  // namespace

// The handle is taken out of other, so that its destructor does not unload the module still in use
// here.
kel_loaded_preview::kel_loaded_preview(kel_loaded_preview&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)), preview_(std::move(other.preview_)) {}

kel_loaded_preview::~kel_loaded_preview() {
    // Reset by hand, because members are destroyed after this body, when dlclose() may already
    // have unmapped the preview's code.
    preview_.reset();
    if (module_ != nullptr) ::dlclose(module_);
}

kel_loaded_preview kel_load_preview(const std::string& root, std::string& error) {
    kel_loaded_preview loaded;
    const std::vector<std::filesystem::path> places = module_places();
    // Stands when neither place has a module. It is still there after a success, so callers go by
    // the result, not by this text.
    error = kel_front_end_text_of<kel_front_end_text::preview_not_installed>;
    for (const std::filesystem::path& place : places) {
        std::error_code failed;
        if (!std::filesystem::exists(place, failed)) continue;
        loaded.module_ = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (loaded.module_ == nullptr) {
            const char* why = ::dlerror();
            error = kel_filled(kel_front_end_text_of<kel_front_end_text::preview_unloaded>,
                               {place.string(), why != nullptr ? why : "unknown error"});
            // A module that is there but does not load ends the search; the second place is not
            // tried.
            return loaded;
        }
        break;
    }
    if (loaded.module_ == nullptr) return loaded;
    const auto make = reinterpret_cast<kel_make_preview_function>(::dlsym(loaded.module_, kel_make_preview_symbol));
    if (make == nullptr) {
        error = kel_filled(kel_front_end_text_of<kel_front_end_text::preview_module_incomplete>,
                           {kel_make_preview_symbol});
        // Returned with a module but no preview: it tests false, and its destructor unloads the
        // module.
        return loaded;
    }
    loaded.preview_.reset(make(root.c_str()));
    if (!loaded.preview_) error = kel_front_end_text_of<kel_front_end_text::preview_not_made>;
    return loaded;
}
