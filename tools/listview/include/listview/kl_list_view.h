// The monitor's owner-drawn lists: the channel list, whose rows stand for
// channels (clicking one makes its channel current), and the status pane.
#pragma once

#include "listview/kl_list_base.h"

// What the channel list selects: the application's current channel.
class ChannelSelector {
 public:
  virtual ~ChannelSelector() = default;
  // Voice channels plus audio channels: rows past them select nothing.
  virtual int SelectableChannels() const = 0;
  virtual void SelectChannel(int channel) = 0;
};

class CKLListView : public CKLListBase {
 public:
  ~CKLListView() override;

  // Makes the selected row's channel current (row i is channel i + 1).
  void SelectChannelFromRow();
  void SetChannelSelector(ChannelSelector* selector) { selector_ = selector; }

  int m_channelTitle = 0;
  unsigned char m_autoScroll = 0;
  // A list whose row i must stay channel i + 1 turns the trimming of old rows off.
  bool m_trimRows = true;

 protected:
  bool TrimsRows() const override { return m_trimRows; }
  bool ScrollsToNewRows() const override { return m_autoScroll == 1; }
  void OnItemClick() override { SelectChannelFromRow(); }
  void OnColumnClick(int column) override { KeepOrderOnColumnClick(column); }
  void OnKillFocus() override { RepaintSelection(); }
  void OnSetFocus() override {
    SelectChannelFromRow();
    RepaintSelection();
  }

 private:
  ChannelSelector* selector_ = nullptr;
};

class CStatusListCtrl : public CKLListBase {
 public:
  ~CStatusListCtrl() override;

  uint32_t m_autoScroll = 0;
  bool m_trimRows = true;

 protected:
  bool TrimsRows() const override { return m_trimRows; }
  bool ScrollsToNewRows() const override { return m_autoScroll == 1; }
  void OnSetFocus() override { RepaintSelection(); }
};
