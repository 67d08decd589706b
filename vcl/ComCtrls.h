// ComCtrls: the tree view control as a model.
//
//  - TTreeNode: one node (text, data object, image indexes, expanded state).
//  - TTreeNodes: the node collection of one tree view; adds, deletes and finds
//    nodes by index.
//  - TCustomTreeView: the control (selection, options, image lists, events,
//    the tree's own text stream format); publishes nothing.
//  - TTreeView: the same control with its properties published and its nodes
//    stored in form files (custom data block "Items").
//  - TTreeViewPeer: what a front end's window for a tree view is told, so that
//    it can mirror the model incrementally.
//
// Ownership: a tree view owns its TTreeNodes, which owns every node. A node's
// Data is borrowed: the tree never frees it; whoever puts an object there
// releases it in OnDeletion (or an override of Delete), which runs for every
// node that leaves the tree. Images and StateImages are borrowed image lists,
// dropped when the list is destroyed. Nodes are TObjects: hold a borrowed node
// in a TGuard<TTreeNode>, which reads nullptr once the node is gone.
//
// Index order is pre-order, the order of the fully expanded tree: index 0 is
// the first top-level node, every node comes before its children, and a
// node's last descendant comes before its next sibling. Indexes are cached in
// a flat list that is renumbered lazily from the first change on, so walking
// GetNodeFromIndex(0 .. Count-1) costs linear time in all, GetCount is
// constant time and appending a node (as the last child of a node on the path
// to the last node, or as a top-level node) keeps the cache whole.
//
// Selection and change notice: SetSelection (by code) and UserSelect (by the
// user, through a front end) report a change through the virtual Change,
// which raises OnChange, before they return. Selecting the node that is
// already selected reports nothing; a person's click on it is reported to
// the virtual Reselect instead (UserReselect).
//
// Deletion (TTreeNode::Delete with the subtree, DeleteChildren, Clear,
// LoadFromStream, the destruction of the control):
//  1. every node that leaves is marked as deleting;
//  2. the virtual Delete(node) raises OnDeletion once for each, children
//     before their parent, siblings first to last, while the whole tree is
//     still in place and each node still holds its data object;
//  3. the nodes are unlinked and destroyed;
//  4. if the selected node was among them, the selection is empty and this is
//     reported by Change(nullptr), unless a handler selected another node in
//     the meantime (that change was reported when it was made).
// A handler that throws does not stop the deletion: every remaining handler
// runs, the nodes go, and the first error is then raised again to the caller.
// While the handlers run, the nodes cannot be added to or deleted from
// (EInvalidOperation), and a node that is being deleted cannot be selected.
// The control deletes its nodes, raising the event for each, in
// BeforeDestruction (called by Free() and by an owner's destruction), while a
// subclass's handlers can still run; errors are swallowed there. A control
// deleted directly with `delete` deletes what is left in its destructor and
// then skips a handler bound to the control itself (its subclass part is gone
// by then): a subclass that must see every node deleted clears its nodes in
// its own destructor too.
//
// Expanded is a state stored per node, also for a node without children (it
// shows once children come). Selecting a node expands nothing; collapsing a
// node does not move the selection.
//
// Stream format (SaveToStream, LoadFromStream, the "Items" data block): text,
// one node per line, in index order, each line ended by LF:
//   <level TABs><text>[TAB[<ImageIndex>,<SelectedIndex>,<StateIndex>]]
// The leading TABs give the node's level (0 for a top-level node); a line may
// be at most one level deeper than the line before. The text is written with
// these escapes, so that a text never holds a TAB or a line break:
//   \\ backslash   \t TAB   \n LF   \r CR   \xHH any byte (written for the
//   other control bytes 0x00-0x1F and 0x7F)   \e nothing (written for an
//   empty text, which would otherwise leave no text on the line)
// Every other byte, blanks and non-ASCII bytes included, stands as it is. The
// bracketed image indexes follow a TAB and are written only when they differ
// from a new node's (0,0,-1). Reading accepts LF or CR LF line ends, skips
// lines that are empty or hold only TABs, and raises EReadError naming the
// line (and the file for LoadFromFile) for anything else that does not fit;
// the input is parsed completely before the tree is touched, so a malformed
// input leaves the tree unchanged. Loading replaces every node.
//
// Front end: a TTreeViewPeer (a TControlPeer made by the widget set) is told
// of every model change as it happens. The User* entry points carry a
// person's input into the model; each changes nothing and reports nothing
// when the model is already in the state asked for, so a peer that forwards
// its widget's signals cannot echo a change made by code. A click on a node
// is UserSelect(node); a double-click on a node is UserSelect(node) (its
// first click) followed by UserDblClick().
#pragma once

#include "TreeNode.h"
#include "TreeNodes.h"
#include "TreeView.h"
