// The files that the compositions of a run have read, by identity, so that
// no page of the run is written over one of them. Copies share what any of
// them has noted: each thread of a run that composes several pages at once
// holds a copy.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "same_file.h"

class kel_files_read {
public:
    // The file was read.
    void note(kel_file_identity file);
    // True when this copy or any other has noted the file.
    bool holds(kel_file_identity file) const;

private:
    struct shared {
        std::mutex mutex;
        std::vector<kel_file_identity> sorted;
    };
    std::shared_ptr<shared> shared_ = std::make_shared<shared>();
    // What this copy has noted lately, sorted: a site's pages include the
    // same few parts, which then take the lock once a thread, not once an
    // include. Each page's own template is noted once, so this is emptied
    // when full instead of growing to hold every page's, as the shared
    // record does already.
    static constexpr std::size_t noted_lately_limit = 64;
    std::vector<kel_file_identity> noted_;
};
