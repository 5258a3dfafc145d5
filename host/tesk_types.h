// Basic types and calling conventions shared by the host and the module.
//
// Calling conventions on 32-bit Windows:
//  - interface operations (virtual member functions): the compiler's default for member
//    functions on i686, which is thiscall (this in ECX, callee pops) for both MSVC and
//    MinGW GCC. Nothing is declared explicitly, so every compiler uses its default.
//  - library entry points (TeskSetService, ...): stdcall, which is what gives them the
//    decorated names _Name@bytes.
//  - script functions (NM_...): cdecl; the host pushes the arguments, the caller pops.
// On every other platform there is one calling convention and the macros are empty.
//
// Slots: every interface is an abstract class whose operations take their table entries
// in declaration order, from 0. No interface declares a virtual destructor: GCC gives it
// two entries where other compilers give it one, which would move every later slot.
// Interfaces have protected destructors: nobody deletes an object through one.
#pragma once

#include <cstdint>

#if defined(_WIN32) && defined(__i386__) || defined(_WIN32) && defined(_M_IX86)
#define KAVREL_STDCALL __stdcall
#define KAVREL_CDECL __cdecl
#else
#define KAVREL_STDCALL
#define KAVREL_CDECL
#endif

// One slot of a script-call argument block: 32 bits on 32-bit builds, pointer width
// elsewhere, so that an address always fits into one slot.
using TeskArgSlot = std::uintptr_t;

// Attribute kinds of GetAttribute.
constexpr std::int32_t kTeskNetworkAttribute = 151;
constexpr std::int32_t kTeskNodeAttribute = 152;

class TeskService;
class TeskNode;
class TeskTimer;
class TeskOnTimerSink;
class TeskBus;
class TeskCan;
class TeskOnCanMessage;
class TeskFunctionLookup;
class TeskScriptFunction;
class TeskModuleApi;
class TeskNodeLayerApi;
class TeskNLServiceApi;
class TeskNLService;
class TeskNLSIf_KavrelControl;
class TeskNLSIfIL;

// Opaque handle of a CAN receiver; only the host knows what it points to.
struct TeskCanReceiver;
