// SPDX-License-Identifier: Apache-2.0
#pragma once

// The states of a flash run.
enum State {
    Idle = 0,
    McuFlash = 1,
    WaitReset = 2,
    SlotUpload = 3,
    Failed = 4,
    Completed = 5,
};
