/*
 * Tears down the window before the base part of the list is destroyed.
 */
#include "listview/kl_check_list_view.h"

namespace profiler {

CKLListView::~CKLListView() { DestroyWindow(); }

}  // namespace profiler
