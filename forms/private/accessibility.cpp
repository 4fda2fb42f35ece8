/*
 * Mirrors the application, one form and its controls as a tree of ATK objects that the AT-SPI
 * bridge reads. StartAccessibility only arms the status watch; once that reports a listener,
 * BuildTree makes the nodes, sets ATK's root, hooks FLTK's event dispatch and starts the bridge.
 * After that the bridge calls the ATK functions here, which find the node behind an object and
 * read the live widget. The nodes hold plain pointers to the form and its controls, so
 * StopAccessibility must run while these still exist.
 */
#include "accessibility.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <atk-bridge.h>
#include <atk/atk.h>

#include <memory>
#include <string>
#include <vector>

#include "accessibility_status.h"
#include "controls.h"
#include "form.h"
#include "form_internals.h"
#include "form_window.h"
#include "glib_loop.h"

// One accessible object: the application, the form's frame, or a control.
struct TAccessibleNode {
  // Holds one reference, taken in AddNode and given back in DropTree.
  AtkObject* Object = nullptr;
  TAccessibleNode* Parent = nullptr;
  // Not owned; the order here is the child index that ATK sees.
  std::vector<TAccessibleNode*> Children;
  TForm* Form = nullptr;        // the frame's
  TControl* Control = nullptr;  // a control's
  Fl_Widget* Widget() const;
};

namespace {
// GObject treats the start of an instance as its parent type, so the AtkObject must stay the first
// member; NodeOf's cast rests on that.
struct TAtkNode {
  AtkObject Parent;
  TAccessibleNode* Node;
};
struct TAtkNodeClass {
  AtkObjectClass Parent;
};

struct TTree {
  // Held by pointer so that a node keeps its address as the vector grows: Parent, Children and
  // TAtkNode all point at it.
  std::vector<std::unique_ptr<TAccessibleNode>> Nodes;  // [0] the application, [1] the frame
  // The focus last told; it is only compared, never followed, so it may outlive its widget.
  Fl_Widget* Focused = nullptr;
  Fl_Event_Dispatch PreviousDispatch = nullptr;
};
// Null while nothing is exposed; the functions that can run then test it first.
std::unique_ptr<TTree> Tree;

TAccessibleNode* NodeOf(AtkObject* object) { return reinterpret_cast<TAtkNode*>(object)->Node; }

TAccessibleNode* NodeOf(const TControl& control) {
  if (!Tree) return nullptr;
  for (auto& node : Tree->Nodes)
    if (node->Control == &control) return node.get();
  return nullptr;
}

gint ChildCount(AtkObject* object) { return static_cast<gint>(NodeOf(object)->Children.size()); }

// The caller receives a reference of its own, hence the g_object_ref; an index out of range gives
// null.
AtkObject* RefChild(AtkObject* object, gint index) {
  const auto& children = NodeOf(object)->Children;
  if (index < 0 || static_cast<std::size_t>(index) >= children.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(children[static_cast<std::size_t>(index)]->Object));
}

gint IndexInParent(AtkObject* object) {
  const TAccessibleNode* node = NodeOf(object);
  if (!node->Parent) return -1;
  const auto& siblings = node->Parent->Children;
  for (std::size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i] == node) return static_cast<gint>(i);
  return -1;
}

// Built afresh on each call from the widgets' present state; the caller owns the set.
AtkStateSet* RefStateSet(AtkObject* object) {
  AtkStateSet* states = atk_state_set_new();
  const TAccessibleNode* node = NodeOf(object);
  if (!node->Parent) return states;  // the application
  for (AtkStateType state : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE}) atk_state_set_add_state(states, state);
  Fl_Widget* widget = node->Widget();
  // True only if the widget and all its ancestors are visible, so a control in a hidden window is
  // not showing.
  if (widget && widget->visible_r()) atk_state_set_add_state(states, ATK_STATE_SHOWING);
  if (node->Form) {
    atk_state_set_add_state(states, ATK_STATE_RESIZABLE);
    if (Fl::first_window() == widget) atk_state_set_add_state(states, ATK_STATE_ACTIVE);
    return states;
  }
  if (dynamic_cast<const TCaptionedControl*>(node->Control)) {
    atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
    if (Fl::focus() == widget) atk_state_set_add_state(states, ATK_STATE_FOCUSED);
  }
  if (const auto* box = dynamic_cast<const TCheckBox*>(node->Control)) {
    atk_state_set_add_state(states, ATK_STATE_CHECKABLE);
    if (box->Checked()) atk_state_set_add_state(states, ATK_STATE_CHECKED);
  }
  return states;
}

// Where the node is, in screen or window coordinates.
void Extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType coordinates) {
  *x = *y = *width = *height = 0;
  Fl_Widget* widget = NodeOf(ATK_OBJECT(component))->Widget();
  if (!widget) return;
  // A control's position is relative to its window, while a top-level window's own x and y are
  // already on the screen. So the frame starts from 0: with the window at 300,200, a control at
  // 10,20 is at 310,220 on the screen and the frame at 300,200.
  Fl_Window* window = widget->as_window() ? widget->as_window() : widget->window();
  const bool own = widget->as_window() != nullptr;
  *x = own ? 0 : widget->x();
  *y = own ? 0 : widget->y();
  if (coordinates == ATK_XY_SCREEN && window) {
    *x += window->x_root();
    *y += window->y_root();
  }
  *width = widget->w();
  *height = widget->h();
}

// A click through the bridge is a click: made once the bridge's call has returned, as the user's
// own would be, never inside it (a click may run the window's messages while it waits).
void Click(void* data) {
  auto* node = static_cast<TAccessibleNode*>(data);
  Fl_Widget* widget = node->Widget();
  if (!widget) return;
  // do_callback does not change a button's value, as a real click does before its callback, so a
  // check box is flipped here first. The second test keeps push buttons out of this.
  if (auto* box = dynamic_cast<Fl_Button*>(widget); box && dynamic_cast<const TCheckBox*>(node->Control))
    box->value(!box->value());
  widget->do_callback();
}

// TRUE means that the click is queued, not that it has been made.
gboolean DoAction(AtkAction* action, gint index) {
  if (index != 0) return FALSE;
  Fl::add_timeout(0, Click, NodeOf(ATK_OBJECT(action)));
  return TRUE;
}
// The application, the frame and a drawing area offer no action.
gint ActionCount(AtkAction* action) {
  return dynamic_cast<const TCaptionedControl*>(NodeOf(ATK_OBJECT(action))->Control) ? 1 : 0;
}
const gchar* ActionName(AtkAction*, gint index) { return index == 0 ? "click" : nullptr; }

void InitComponent(gpointer interface, gpointer) { static_cast<AtkComponentIface*>(interface)->get_extents = Extents; }

void InitAction(gpointer interface, gpointer) {
  auto* action = static_cast<AtkActionIface*>(interface);
  action->do_action = DoAction;
  action->get_n_actions = ActionCount;
  action->get_name = ActionName;
}

void InitClass(gpointer klass, gpointer) {
  auto* object = ATK_OBJECT_CLASS(klass);
  object->get_n_children = ChildCount;
  object->ref_child = RefChild;
  object->get_index_in_parent = IndexInParent;
  object->ref_state_set = RefStateSet;
}

// A type name can be registered only once in a process, so the static keeps the type for any later
// tree. Both interfaces are added before the first object is made.
GType NodeType() {
  static const GType type = [] {
    const GType made = g_type_register_static_simple(ATK_TYPE_OBJECT, "TFormsAccessible", sizeof(TAtkNodeClass),
                                                     InitClass, sizeof(TAtkNode), nullptr, GTypeFlags(0));
    const GInterfaceInfo component{InitComponent, nullptr, nullptr};
    const GInterfaceInfo action{InitAction, nullptr, nullptr};
    g_type_add_interface_static(made, ATK_TYPE_COMPONENT, &component);
    g_type_add_interface_static(made, ATK_TYPE_ACTION, &action);
    return made;
  }();
  return type;
}

TAccessibleNode& AddNode(AtkRole role, const std::string& name, TAccessibleNode* parent) {
  auto node = std::make_unique<TAccessibleNode>();
  node->Object = ATK_OBJECT(g_object_new(NodeType(), nullptr));
  // Set before the other ATK calls, because NodeOf's callers follow this pointer without a test.
  reinterpret_cast<TAtkNode*>(node->Object)->Node = node.get();
  atk_object_initialize(node->Object, nullptr);
  atk_object_set_role(node->Object, role);
  atk_object_set_name(node->Object, name.c_str());
  if (parent) {
    node->Parent = parent;
    atk_object_set_parent(node->Object, parent->Object);
    parent->Children.push_back(node.get());
  }
  Tree->Nodes.push_back(std::move(node));
  // The local pointer has been moved from by now. The reference returned stays good while further
  // nodes are added.
  return *Tree->Nodes.back();
}

// ATK keeps this hook after DropTree, so it must also answer without a tree.
AtkObject* Root() { return Tree ? Tree->Nodes.front()->Object : nullptr; }
const gchar* ToolkitName() { return "FLTK"; }
const gchar* ToolkitVersion() { return "1.3"; }

// After each event, a focus that moved is told: the control that lost it, then the one that has it.
int DispatchAndFollowFocus(int event, Fl_Window* window) {
  const Fl_Event_Dispatch previous = Tree ? Tree->PreviousDispatch : nullptr;
  // Fl::handle_ is the toolkit's own handling beneath the dispatch hook; Fl::handle would come
  // back here without end.
  const int handled = previous ? previous(event, window) : Fl::handle_(event, window);
  // Tree is tested again since handling the event may have dropped it.
  if (Tree && Fl::focus() != Tree->Focused) {
    for (auto& node : Tree->Nodes) {
      if (node->Control && node->Widget() == Tree->Focused) atk_object_notify_state_change(node->Object, ATK_STATE_FOCUSED, FALSE);
    }
    // Changed between the two passes, so the same comparison finds first the loser, then the
    // gainer. A Tab from the button to the box tells FALSE for the button, then TRUE for the box.
    Tree->Focused = Fl::focus();
    for (auto& node : Tree->Nodes) {
      if (node->Control && node->Widget() == Tree->Focused) atk_object_notify_state_change(node->Object, ATK_STATE_FOCUSED, TRUE);
    }
  }
  return handled;
}

}  // namespace

// The application has neither a form nor a control and gives null.
Fl_Widget* TAccessibleNode::Widget() const {
  if (Form) return &TFormInternals::Window(*Form);
  return Control ? TFormInternals::Widget(*Control) : nullptr;
}

namespace {
// The bridge's teardown, and the tree's.
void DropTree() {
  // Makes a second call harmless: a failed start of the bridge drops the tree, and
  // StopAccessibility drops it again.
  if (!Tree) return;
  atk_bridge_adaptor_cleanup();
  // Clicks still waiting hold node pointers, so they go before the nodes do.
  Fl::remove_timeout(Click);
  Fl::event_dispatch(Tree->PreviousDispatch);
  for (auto& node : Tree->Nodes) g_object_unref(node->Object);
  Tree.reset();
}

// The tree of the application and its main form, put on the accessibility bus by the bridge.
void BuildTree(const std::string& name, TForm& form, const std::vector<TControl*>& controls) {
  // The status can turn on more than once; the tree is built the first time and kept when the
  // status goes off.
  if (Tree) return;
  Tree = std::make_unique<TTree>();
  auto* util = ATK_UTIL_CLASS(g_type_class_ref(ATK_TYPE_UTIL));
  // Set before the bridge starts, as it asks ATK for the root.
  util->get_root = Root;
  util->get_toolkit_name = ToolkitName;
  util->get_toolkit_version = ToolkitVersion;

  TAccessibleNode& application = AddNode(ATK_ROLE_APPLICATION, name, nullptr);
  TAccessibleNode& frame = AddNode(ATK_ROLE_FRAME, form.Caption(), &application);
  frame.Form = &form;
  for (TControl* control : controls) {
    TAccessibleNode* node = nullptr;
    // A check box is a captioned control too, so it is told apart inside this branch; any other
    // captioned control is a push button.
    if (auto* captioned = dynamic_cast<TCaptionedControl*>(control))
      node = &AddNode(dynamic_cast<TCheckBox*>(captioned) ? ATK_ROLE_CHECK_BOX : ATK_ROLE_PUSH_BUTTON,
                      captioned->Caption(), &frame);
    else
      node = &AddNode(ATK_ROLE_DRAWING_AREA, control->AccessibleName, &frame);
    node->Control = control;
  }
  // Starting from the present focus, only later moves are announced.
  Tree->Focused = Fl::focus();
  Tree->PreviousDispatch = Fl::event_dispatch();
  Fl::event_dispatch(DispatchAndFollowFocus);
  // The bus has answered by now, so the bridge's own calls on it do not hang.
  if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) DropTree();
}
}  // namespace

void StartAccessibility(const std::string& name, TForm& form) {
  // The list is taken now but used when a listener appears: each control in it must live until
  // StopAccessibility, and one added later is not in the tree.
  const std::vector<TControl*> controls = TFormInternals::Controls(form);
  WatchAccessibilityStatus([name, &form, controls] { BuildTree(name, form, controls); });
}

void StopAccessibility() {
  // The order matters: the watch ends first so that it cannot build the tree anew, and GLib's loop
  // ends last, after the bridge has closed what it polled.
  StopWatchingAccessibilityStatus();
  DropTree();
  StopGlibInToolkitLoop();
}

// Does nothing without a tree. The cast is unchecked, so the control must be a captioned one.
void AccessibleCaptionChanged(const TControl& control) {
  if (TAccessibleNode* node = NodeOf(control))
    atk_object_set_name(node->Object, static_cast<const TCaptionedControl&>(control).Caption().c_str());
}

// Reads the state from the control, which must be a check box and already have its new value.
void AccessibleCheckChanged(const TControl& control) {
  if (TAccessibleNode* node = NodeOf(control))
    atk_object_notify_state_change(node->Object, ATK_STATE_CHECKED, static_cast<const TCheckBox&>(control).Checked());
}
