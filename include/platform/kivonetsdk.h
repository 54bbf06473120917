// Network SDK (libkivonetsdk): OVS masters and VLAN records.
#pragma once

#include <cstddef>

extern "C" {

// The VLAN record the SDK fills; only the lower interface's name is public.
struct VANTNetVlanInfo {
  unsigned char reserved[16];
  char lower_ifname[20];  // NUL-terminated within the record
};

int VANTNetOVSIfIsMaster(const char* ifname);
// Returns 1 when ifname is a VLAN, having filled *info.
int VANTNetVlanGet(const char* ifname, VANTNetVlanInfo* info);
}

static_assert(sizeof(VANTNetVlanInfo) == 36, "the SDK's VLAN record is 36 bytes");
static_assert(offsetof(VANTNetVlanInfo, lower_ifname) == 16, "the lower name starts at byte 16");
