// Loads the preview's module and makes the preview from it.
#pragma once

#include <memory>
#include <string>

#include "preview.h"

// The preview and the module its code is in, released in that order.
class kel_loaded_preview {
public:
    kel_loaded_preview() = default;
    kel_loaded_preview(kel_loaded_preview&& other) noexcept;
    kel_loaded_preview& operator=(kel_loaded_preview&&) = delete;
    ~kel_loaded_preview();

    explicit operator bool() const { return preview_ != nullptr; }
    kel_preview& operator*() const { return *preview_; }
    kel_preview* operator->() const { return preview_.get(); }

private:
    friend kel_loaded_preview kel_load_preview(const std::string& root, std::string& error);
    void* module_ = nullptr;
    std::unique_ptr<kel_preview> preview_;
};

// The module is looked for beside the program (a build tree), then where
// the install puts it relative to the program; nothing else is searched,
// so no environment can choose the code run. Empty, with error, when it
// is in neither place or cannot be loaded.
kel_loaded_preview kel_load_preview(const std::string& root, std::string& error);
