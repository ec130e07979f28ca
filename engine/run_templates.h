// The templates that one run composes, which no page of the run may be
// written over: a destination can lead to one of them through a link.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "same_file.h"

class kel_run_templates {
public:
    explicit kel_run_templates(std::vector<std::string> paths) : paths_(std::move(paths)) {}

    // The path of the run's template that is the file, or null. The
    // templates' identities are taken at the first question: a run whose
    // pages are all created afresh never asks one.
    const std::string* template_at(file_identity file) const;

private:
    std::vector<std::string> paths_;
    // Sorted by identity; each with its index in paths_.
    mutable std::optional<std::vector<std::pair<file_identity, std::size_t>>> identities_;
};
