/*
 * Copies a variable's value when built and puts it back when destroyed, so nested guards on one
 * name must end in reverse order.
 */
#pragma once
// Sets or clears an environment variable for one test and restores it after.

#include <stdlib.h>

#include <optional>
#include <string>

namespace support {

class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name) {
        // An unset variable leaves old_ empty, so the destructor unsets it; one set to "" comes
        // back as "".
        if (const char* v = std::getenv(name)) old_ = v;
    }
    EnvGuard(const char* name, const std::string& value) : EnvGuard(name) { set(value.c_str()); }
    ~EnvGuard() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    void set(const char* value) {
        if (value)
            ::setenv(name_, value, 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept: the name's characters must outlive the guard.
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace support
