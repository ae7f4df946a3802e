// Alerts as dialogs: the default button on the right (Return), the alternate next to it
// (Escape), the other one apart on the left.
#pragma once

#include "platform/Alert.h"

namespace kwui {

class KWAlertDialog : public kw::AlertPresenter {
public:
    int run(const kw::AlertRequest& request) override;
};

}  // namespace kwui
