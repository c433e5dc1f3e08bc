// host_header.h: the 32-byte object header as a host fills it for itself, for
// hosts only (C++). A plug-in reads the inlet alone; the host keeps its own
// pointers to the record's owner and class in the first 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_abi.h"

template <class Owner, class Class>
struct HostHeader {
    Owner *owner;
    Class *cls;
    int32_t inlet;
    unsigned char rest[12];
};

// Every instance has the layout of this one: its two members are pointers.
using HostHeaderLayout = HostHeader<void, void>;
static_assert(sizeof(HostHeaderLayout) == sizeof(t_header));
static_assert(offsetof(HostHeaderLayout, inlet) == offsetof(t_header, inlet));
