// Operation codes. The numbers are stored (process-panel keys, saved state, the process
// cells) and must not change; code names them everywhere else.
#pragma once

enum KWOpCode : int {
    KWOpLoadDirectory = 3,
    KWOpFSInfoName = 7,  // a title only; nothing starts it
    KWOpSetPermissions = 8,
    KWOpFSInfo = 9,
    KWOpRename = 10,
    KWOpSize = 11,
    KWOpMove = 13,
    KWOpCopy = 14,
    KWOpLink = 15,
    KWOpDelete = 16,
    KWOpCompress = 17,
    KWOpDuplicate = 18,
    KWOpNewFolder = 19,
    KWOpSetGroup = 20,
    KWOpCheckedReplace = 22,  // never started; checked for name clashes like a copy
    KWOpRefresh = 23,
    KWOpDecompress = 29,
    KWOpOpenConnection = 30,
    KWOpEncodeStream = 31,  // side thread of an upload
    KWOpPumpStream = 32,    // side thread of a host-to-host copy
    KWOpLoadLinkTarget = 35,
    KWOpNewFile = 36,
    KWOpRemoteTest = 37,  // the FTP server probe of an opening
    KWOpKeepAlive = 38,
    // Transfers come in pairs: planning, then execution (planning + 1).
    KWOpDownloadPlan = 39,
    KWOpDownload = 40,
    KWOpUploadPlan = 41,
    KWOpUpload = 42,
    KWOpSkip = 43,  // a plan's "leave this file alone"; never started
    KWOpOpenDocumentPlan = 44,
    KWOpOpenDocument = 45,
    KWOpSaveBackPlan = 46,
    KWOpSaveBack = 47,
    KWOpHostToHostPlan = 48,
    KWOpHostToHost = 49,
    KWOpCheckExistence = 50,  // whether an entry is still there, asked in the background
};

// Whether the code is the planning phase of a transfer.
constexpr bool kwIsTransferPlan(int code) {
    return code == KWOpDownloadPlan || code == KWOpUploadPlan || code == KWOpOpenDocumentPlan ||
           code == KWOpSaveBackPlan || code == KWOpHostToHostPlan;
}
// Whether the code is the execution phase of a transfer.
constexpr bool kwIsTransferExecution(int code) { return kwIsTransferPlan(code - 1); }
