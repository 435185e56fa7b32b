// The decisions of the hardware check that need no Windows call: which
// processor names and graphics driver versions meet the requirements of the
// local model. Built natively for tests as well.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Total physical memory must reach 16 decimal gigabytes.
bool MemorySufficient(uint64_t totalPhysicalBytes);

// A processor is accepted when its name (UTF-8, compared in lower case)
// names an Intel Core of the 11th to 14th generation or a Core Ultra.
bool ProcessorAccepted(std::string_view processorName);

// Reads a driver version "a.b.c.d" into one number, each part a 16-bit field,
// most significant first. False when four numbers could not be read.
bool ParseDriverVersion(std::string_view text, uint64_t* packed);

// True when the packed version is at least 32.0.101.6000.
bool IntelDriverNewEnough(uint64_t packed);

// Graphics pass with only non-Intel adapters, or with an Intel adapter whose
// driver is new enough.
bool GraphicsAccepted(bool nonIntelSeen, bool intelSeen, bool intelDriverNewEnough);

// An adapter description that names no real device.
bool IsVirtualAdapter(std::wstring_view description);
