/*
 * Keeps the desktop as a hash of nodes keyed by handle, each naming its parent and listing its
 * children top first, and answers the NativeWindows queries from it. The setters ignore handles
 * that name no window. The queries read through QHash::value, so an unknown handle gives a default
 * node: empty texts, no children and parent 0. Owners and keepAbove targets live in their own
 * maps, apart from the tree.
 */
#include "SimulatedWindowTree.h"

WindowHandle SimulatedWindowTree::addWindow(WindowHandle parent, const QString& className,
                                            const QString& caption, const QRect& geometry)
{
    // Handles only grow, so the handle of a destroyed window is never given out again.
    const WindowHandle window = m_nextHandle++;
    Node node;
    // An unknown parent makes a top-level window rather than failing.
    node.parent = m_nodes.contains(parent) ? parent : 0;
    node.className = className;
    node.caption = caption;
    node.geometry = geometry;
    m_nodes.insert(window, node);
    // Prepending puts the new window at the top of its siblings.
    if (node.parent)
        m_nodes[node.parent].children.prepend(window);
    return window;
}

void SimulatedWindowTree::setCaption(WindowHandle window, const QString& caption)
{
    if (m_nodes.contains(window))
        m_nodes[window].caption = caption;
}

void SimulatedWindowTree::setShown(WindowHandle window, bool shown)
{
    if (m_nodes.contains(window))
        m_nodes[window].shown = shown;
}

void SimulatedWindowTree::setMinimised(WindowHandle window, bool minimised)
{
    if (m_nodes.contains(window))
        m_nodes[window].minimised = minimised;
}

void SimulatedWindowTree::moveTo(WindowHandle window, const QPoint& position)
{
    if (m_nodes.contains(window))
        m_nodes[window].geometry.moveTopLeft(position);
}

void SimulatedWindowTree::destroyWindow(WindowHandle window)
{
    if (!m_nodes.contains(window))
        return;
    // The node is taken out before recursing, so each child finds its parent gone and skips
    // removing itself from that list.
    const Node node = m_nodes.take(window);
    for (WindowHandle child : node.children)
        destroyWindow(child);
    if (m_nodes.contains(node.parent))
        m_nodes[node.parent].children.removeAll(window);
    if (m_foreground == window)
        m_foreground = 0;
}

void SimulatedWindowTree::setForeground(WindowHandle window)
{
    m_foreground = window;
}

bool SimulatedWindowTree::isWindow(WindowHandle window) const
{
    return m_nodes.contains(window);
}

QString SimulatedWindowTree::className(WindowHandle window) const
{
    return m_nodes.value(window).className;
}

QString SimulatedWindowTree::caption(WindowHandle window) const
{
    return m_nodes.value(window).caption;
}

QVector<WindowHandle> SimulatedWindowTree::children(WindowHandle window) const
{
    return m_nodes.value(window).children;
}

WindowHandle SimulatedWindowTree::parent(WindowHandle window) const
{
    return m_nodes.value(window).parent;
}

bool SimulatedWindowTree::isVisible(WindowHandle window) const
{
    if (!m_nodes.contains(window))
        return false;
    // A hidden window or hidden ancestor hides it, but the minimised flag counts only on the
    // top-level node.
    for (WindowHandle up = window; up != 0; up = m_nodes.value(up).parent) {
        const Node& node = m_nodes[up];
        if (!node.shown || (node.parent == 0 && node.minimised))
            return false;
    }
    return true;
}

WindowHandle SimulatedWindowTree::foregroundWindow() const
{
    return topLevel(m_foreground);
}

std::optional<QPoint> SimulatedWindowTree::clientOrigin(WindowHandle window) const
{
    if (!m_nodes.contains(window))
        return std::nullopt;
    QPoint origin;
    // Positions are relative to the parent and add up: a child at (10, 20) in a top-level window
    // at (100, 50) is at (110, 70).
    for (WindowHandle up = window; up != 0; up = m_nodes.value(up).parent)
        origin += m_nodes[up].geometry.topLeft();
    return origin;
}

void SimulatedWindowTree::setOwner(WindowHandle own, WindowHandle owner)
{
    m_owners.insert(own, owner);
}

WindowHandle SimulatedWindowTree::owner(WindowHandle own) const
{
    return m_owners.value(own);
}

void SimulatedWindowTree::keepAbove(WindowHandle own, WindowHandle owner)
{
    if (isWindow(owner))
        m_keptAbove.insert(own, owner);
}
