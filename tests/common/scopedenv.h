// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QtGlobal>

// Sets an environment variable (a null value unsets it) and restores it at scope end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        set(value, value.isNull());
    }
    ~ScopedEnv() { set(old_, !had_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const QByteArray& value, bool unset) {
        if (unset) {
            qunsetenv(name_);
        } else {
            qputenv(name_, value);
        }
    }

    const char* name_;
    bool had_;
    QByteArray old_;
};
