// Counts one level of some nesting for as long as it lives, so that the
// count is right again however the level is left, exceptions included.
#pragma once

class kel_depth_guard {
public:
    explicit kel_depth_guard(int& depth) : depth_(depth) { ++depth_; }
    ~kel_depth_guard() { --depth_; }
    kel_depth_guard(const kel_depth_guard&) = delete;
    kel_depth_guard& operator=(const kel_depth_guard&) = delete;

private:
    int& depth_;
};
