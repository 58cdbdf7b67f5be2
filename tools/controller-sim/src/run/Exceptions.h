#pragma once

// Exceptions described for a person: what the action, a lifecycle callback
// or the loader raised, with the type, its text and what it carries.

#include <exception>
#include <string>
#include <typeinfo>

namespace controller_sim {

/// A type's name as written in C++.
std::string demangledTypeName(const std::type_info& type);

/// The exception being handled: its type and text, BootUDException with its
/// code, a foreign type named as such. Call it inside a catch block.
std::string describeCurrentException();

/// A loader's error with whatever it carries nested inside.
std::string loaderReason(const std::exception& error);

}  // namespace controller_sim
