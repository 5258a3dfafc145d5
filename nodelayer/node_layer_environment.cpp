// The protocol's environment on the host: CAN output, the node's timer, time and the
// message window, and the two host sinks that feed frames and timer events back in.
#include <cstdio>

#include "host/tesk_service.h"
#include "nodelayer/vnm_node_layer_api.h"
#include "protocol/kavrel_protocol.h"

namespace {
// Fixed values of the host's CAN output and receiver registration.
constexpr std::int32_t kAnyChannel = 0xFFFF;
constexpr std::int32_t kNoFlags = 0;
constexpr std::uint8_t kDirectionReceived = 0;
constexpr std::uint8_t kDirectionTransmitted = 1;
}  // namespace

std::int32_t VNMNodeLayerApi::TransmitPdu(std::uint32_t canId, std::uint32_t length,
                                          const std::uint8_t* data) {
    const std::int32_t result =
        can->OutputMessage(kAnyChannel, canId, kNoFlags, static_cast<std::uint8_t>(length), data);
    if (result != 0) {
        ReportRefusedPdu(canId);
    }
    return result;
}

void VNMNodeLayerApi::ReportRefusedPdu(std::uint32_t canId) {
    // The protocol carries on as if the frame had gone out, so without this line a node
    // whose identifier the bus cannot carry would sit in its state sending nothing, in
    // silence. It would fail again every cycle: one line per state is enough.
    constexpr std::int32_t kLevel = 1;
    if (kLevel > verbosity) {
        return;
    }
    const std::int32_t state = protocol != nullptr ? protocol->GetState() : 0;
    const std::uint32_t bit = 1u << (static_cast<std::uint32_t>(state) & 31u);
    if ((refusedPduStates & bit) != 0) {
        return;
    }
    refusedPduStates |= bit;
    char name[33];
    ReadNodeName(name);
    char text[100];
    std::snprintf(text, sizeof text, "Error: Bus refused NM frame 0x%x of node %s in state %d!",
                  static_cast<unsigned>(canId), name, static_cast<int>(state));
    WriteLogText(kLevel, text);
}

void VNMNodeLayerApi::SetTimer(std::int64_t timeNs) {
    timer->Cancel();
    timer->Arm(timeNs);
}

void VNMNodeLayerApi::SetTimerAt(std::int64_t timeNs) {
    const std::int64_t now = GetTime();
    // A time at or before now fires at once; the timer is not cancelled first.
    timer->Arm(timeNs > now ? timeNs - now : 0);
}

void VNMNodeLayerApi::CancelTimer() {
    timer->Cancel();
}

std::int64_t VNMNodeLayerApi::GetTime() {
    std::int64_t now = 0;
    service->GetSimulationTime(&now);
    return now;
}

void VNMNodeLayerApi::WriteLog(std::int32_t level, const char* format, std::int32_t value) {
    // Compared before formatting, so suppressed messages cost nothing.
    if (level > verbosity) {
        return;
    }
    char buffer[100];
    std::snprintf(buffer, sizeof buffer, format, value);
    service->WriteString(buffer);
}

void VNMNodeLayerApi::WriteLogText(std::int32_t level, const char* text) {
    if (level > verbosity) {
        return;
    }
    // WriteLog formats its text; doubling every '%' makes the text a format without
    // placeholders that prints as itself. Twice the size holds any 99-character text.
    char format[2 * 100];
    std::size_t out = 0;
    for (const char* in = text; *in != '\0' && out + 2 < sizeof format; ++in) {
        if (*in == '%') {
            format[out++] = '%';
        }
        format[out++] = *in;
    }
    format[out] = '\0';
    WriteLog(level, format, 0);
}

std::int32_t VNMNodeLayerApi::OnCanMessage(std::int64_t /*timeNs*/, std::uint32_t /*unusedA*/,
                                           std::uint8_t direction, std::uint32_t canId,
                                           std::uint32_t /*unusedB*/, std::uint8_t dlc,
                                           const std::uint8_t* data) {
    if (protocol == nullptr) {
        return 0;
    }
    // OnMessageReceived and OnMessageTransmitted, reached so that this call ends in a jump.
    if (direction == kDirectionReceived) {
        return protocol->OnFrameReceived(canId, dlc, data);
    }
    if (direction == kDirectionTransmitted) {
        return protocol->OnFrameConfirmed(canId);
    }
    return 0;
}

std::int32_t VNMNodeLayerApi::OnTimerEvent(std::int64_t nowNs) {
    if (protocol != nullptr) {
        protocol->OnTimer(nowNs);
    }
    return 0;
}
