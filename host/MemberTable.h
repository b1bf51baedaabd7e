#pragma once
// Each host interface is described once, as a table of its own members (its base's are the base's):
//
//   M(Interface, Result, Name, (parameters), (arguments), noexcept or nothing)
//
// The table declares the interface's pure virtual members, and the same table generates the Dispatch that
// exposes a host object late-bound and the views that see such a Dispatch through the interface again
// (host/LateBinding.cpp), and the tests' fault-injecting wrappers. Adding a member is one line of its table.

#define HOST_DECLARE_MEMBER(Interface, Result, Name, Params, Args, Spec) virtual Result Name Params Spec = 0;
