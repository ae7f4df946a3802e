// Archiving and compressing files on their host, and the way back, one file at a time.
#include "shell/KWRexecOperation.h"

#include "model/KWOpCode.h"
#include "shell/KWRexecFileSystemRep.h"

int KWRexecOperation::archiveFiles(int op, KWData& returnObject) {
    KWRexecFileSystemRep* doc = shellDocument();
    if (int s = needSession(returnObject); s != 1) return s;
    int result = 1;
    for (const KWShellFileStep& step : fileSteps_) {
        if (connStatus_ == 0) break;
        reportProgress(11, step.name);
        CommandResult answer;
        int r = op == KWOpCompress
                    ? doc->run(*targetHandle_, &answer, "archive_compress_file",
                               {step.dir, "tar", ShellArg::option(doc->archiveFlags()), step.name, doc->compressPath()})
                    : doc->run(*targetHandle_, &answer, "uncompress_unarchive_file",
                               {step.dir, step.name, doc->uncompressPath(), "tar", ShellArg::option(doc->unarchiveFlags())});
        if (emptyAnswerRule(r, answer) != 1) result = 2;
    }
    return stepsResult(result, returnObject);
}
