#include "nodelayer/nm_callback_table.h"

const NmCallbackEntry NmCallbackTable[kNmCallbackCount] = {
    {"Nm_PrepareBusSleepModeInd", "", 'V', 0},
    {"Nm_NetworkModeInd", "", 'V', 0},
    {"Nm_BusSleepModeInd", "", 'V', 0},
    {"Nm_PduRxInd", "DDLB", 'V', 0},
    {"Nm_PreSendInd", "WB", 'V', 0},
    {"Nm_RemoteSleepInd", "L", 'V', 0},
    {"Nm_ControlBitVectorInd", "DD", 'V', 0},
    {"Nm_NetworkStartInd", "", 'V', 0},
    {"Nm_StateChangeNotification", "LL", 'V', 0},
};
