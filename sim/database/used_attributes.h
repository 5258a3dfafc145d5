// The database attributes that a simulation reads: the NM configuration the module asks
// the host for, and the few the simulator itself uses (bit rate, database name, message
// cycle times). The DBC reader checks every numeric value of these against its
// definition's range, is strict about the definitions of the strict ones, and is lenient
// about every other attribute, which nothing reads.
#pragma once

#include <span>
#include <string_view>

#include "sim/database/network_database.h"

namespace kavrel::database {

// Who reads an attribute.
enum class AttributeReader { Module, Simulator };

struct UsedAttribute {
    std::string_view name;
    // The object it is defined for in a database. The module asks for the NM times as
    // network attributes (with the node's name), for the node identifier, cycle offset,
    // reduced time and node sleep time as node attributes.
    AttributeObject object;
    AttributeReader reader;
    bool numeric;  // read as a number; only DBName is a text
    // A definition for another object or of a non-numeric type, or a value without a
    // definition, is an error. Not so for the bit rate and the name, which the simulator
    // takes only when they are usable.
    bool strict;
};

std::span<const UsedAttribute> UsedAttributes();
// Null when the simulation does not read an attribute of that name.
const UsedAttribute* FindUsedAttribute(std::string_view name);

}  // namespace kavrel::database
