// What the watch tells whoever shows its pages: when a composition starts
// writing them and when it has ended, so that no page is shown half written.
#pragma once

class kel_watch_observer {
public:
    virtual void composition_begins() = 0;
    virtual void composition_ends() = 0;

protected:
    ~kel_watch_observer() = default;
};
