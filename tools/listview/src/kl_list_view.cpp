#include "listview/kl_list_view.h"

// The window goes while the derived handlers still run, so that its rows go with it.
CKLListView::~CKLListView() { DestroyWindow(); }

void CKLListView::SelectChannelFromRow() {
  const int i = GetSelectedItem();
  if (i < 0 || !selector_) return;
  if (i + 1 > selector_->SelectableChannels()) return;
  selector_->SelectChannel(i + 1);
  if (m_channelTitle == 1) SetColumn(0, QString("Channel %1").arg(i + 1), LVCFMT_LEFT);
}

CStatusListCtrl::~CStatusListCtrl() { DestroyWindow(); }
