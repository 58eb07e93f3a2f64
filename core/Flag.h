#pragma once

namespace yv {

// A one-shot flag: after one set(), exactly one call answers true.
class Flag {
public:
    void set() { flag = true; }

    bool operator()() {
        const bool was = flag;
        flag = false;
        return was;
    }

private:
    bool flag = false;
};

}  // namespace yv
