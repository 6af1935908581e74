/*
 * Turns a tree of UI node specs into a chunk payload. Small factories fill in specs for the common
 * node types, and a recursive writer emits each node after its descendants, returning the label by
 * which the parent refers to it. The list of top-level nodes comes first, so their labels are
 * worked out by counting nodes before any is written. That count and the writer's own numbering
 * have to follow the same rules.
 */
#include "ui_layer_writer.h"

namespace vqgame {

UINodeSpec UILayerNode(const std::string& name, int32_t space) {
    UINodeSpec n;
    n.type = 0;
    n.name = name;
    n.space = space;
    return n;
}
// A size of 0 leaves the length at its default, unit undefined, while other values are taken as
// points: UIPanelNode(100) sets the width to {100, 1} and leaves the height undefined.
UINodeSpec UIPanelNode(float width, float height) {
    UINodeSpec n;
    n.type = 1;
    if (width != 0) n.lengths[0] = {width, 1};
    if (height != 0) n.lengths[1] = {height, 1};
    return n;
}
UINodeSpec UIInstanceNode(int32_t objectIndex) {
    UINodeSpec n;
    n.type = 3;
    n.objectIndex = objectIndex;
    return n;
}
// Sprite and sequence nodes both keep their resource number in index; only the type tells them
// apart.
UINodeSpec UISpriteNode(int32_t sprite) {
    UINodeSpec n;
    n.type = 5;
    n.index = sprite;
    return n;
}
UINodeSpec UISequenceNode(int32_t sequence) {
    UINodeSpec n;
    n.type = 4;
    n.index = sequence;
    return n;
}
UINodeSpec UITextNode(int32_t font, const std::string& text) {
    UINodeSpec n;
    n.type = 6;
    n.fontIndex = font;
    n.text = text;
    return n;
}

namespace {

void Value(Blob& b, const UIFlexValue& v) {
    b.F32(v.value);
    b.U32(static_cast<uint32_t>(v.unit));
}

// Layers and panels both end with this block. The gaps sit between the alignment words and the
// padding, so the order differs from a plain grouping by type.
void Props(Blob& b, const UIContainerProps& p) {
    b.U32(static_cast<uint32_t>(p.alignItems));
    b.U32(static_cast<uint32_t>(p.flexDirection));
    b.U32(static_cast<uint32_t>(p.flexWrap));
    b.U32(static_cast<uint32_t>(p.alignContent));
    b.F32(p.rowGap);
    b.F32(p.columnGap);
    for (const UIFlexValue& v : p.padding) Value(b, v);
    b.U32(static_cast<uint32_t>(p.justifyContent));
    b.U32(static_cast<uint32_t>(p.direction));
}

// The closing block of every element type that has a body; each flag takes a full U32 of 0 or 1.
void Flex(Blob& b, const UIElementFlex& f) {
    b.U32(f.visible);
    b.U32(static_cast<uint32_t>(f.anchor));
    b.U32(f.stretchWidth);
    b.U32(f.stretchHeight);
    b.U32(f.tileHorizontal);
    b.U32(f.tileVertical);
    b.U32(f.keepAspect);
}

// Holds references to the blob and the intern callback, so it must not outlive the call that made
// it. The counter runs across all top-level nodes, which is why one Writer has to serve the whole
// chunk.
struct Writer {
    Blob& b;
    const std::function<void(const std::string&)>& intern;
    int next = 0;

    std::string Node(const UINodeSpec& n) {
        // The number is taken before the recursion, yet the bytes are written after it. A node
        // with two leaf children is n0 but lands in the blob behind n1 and n2.
        const std::string label = "uilr:n" + std::to_string(next++);
        std::vector<std::string> children;
        // A null child takes no number and writes no node; an empty string keeps its place in the
        // list. Real labels start with "uilr:n", so the two cannot be confused.
        for (const UINodeSpec& c : n.children) children.push_back(c.nullEntry ? std::string() : Node(c));
        b.Align4();
        b.Label(label);
        b.U32(n.type);
        if (n.type == 0 || n.type == 1) {
            b.Abs(label + ":record");
            b.U32(static_cast<uint32_t>(children.size()));
            for (const std::string& c : children) {
                if (c.empty())
                    b.U32(0);
                else
                    b.Abs(c);
            }
            // The record follows the child offsets directly, and its position depends on their
            // number, hence the separate reference to it above.
            b.Label(label + ":record");
            if (n.type == 0) {
                intern(n.name);
                b.Text(n.name);
                b.U32(static_cast<uint32_t>(n.space));
                b.U32(n.visible);
                Props(b, n.props);
            } else {
                if (n.panelName) intern(*n.panelName);
                b.Text(n.panelName);
                for (int i = 0; i < 10; ++i) Value(b, n.lengths[i]);
                b.U32(n.clip);
                b.U32(static_cast<uint32_t>(n.positionType));
                b.U32(static_cast<uint32_t>(n.alignSelf));
                for (const UIFlexValue& v : n.margins) Value(b, v);
                b.F32(n.flexGrow);
                b.F32(n.flexShrink);
                Props(b, n.props);
            }
            return label;
        }
        // These two words stand where a layer or panel has its record offset and child count; an
        // element has its body straight after them instead.
        b.U32(0);
        b.U32(0);
        if (n.elementName) intern(*n.elementName);
        if (n.text) intern(*n.text);
        switch (n.type) {
            case 3:
                b.U32(static_cast<uint32_t>(n.x));
                b.U32(static_cast<uint32_t>(n.y));
                b.U32(static_cast<uint32_t>(n.objectIndex));
                b.U32(static_cast<uint32_t>(n.instanceId));
                b.U32(static_cast<uint32_t>(n.creationCode));
                b.F32(n.scaleX);
                b.F32(n.scaleY);
                b.F32(n.imageSpeed);
                // Instances store the image index as a whole number, so 2.7 becomes 2, whereas
                // sequences and sprites below store it as a float.
                b.U32(static_cast<uint32_t>(static_cast<int32_t>(n.imageIndex)));
                b.U32(n.colour);
                b.F32(n.angle);
                b.U32(static_cast<uint32_t>(n.preCreateCode));
                Flex(b, n.flex);
                break;
            case 4:
            case 5:
                b.Text(n.elementName);
                b.U32(static_cast<uint32_t>(n.index));
                b.U32(static_cast<uint32_t>(n.x));
                b.U32(static_cast<uint32_t>(n.y));
                b.F32(n.scaleX);
                b.F32(n.scaleY);
                b.U32(n.colour);
                b.F32(n.imageSpeed);
                b.U32(static_cast<uint32_t>(n.speedType));
                b.F32(n.imageIndex);
                b.F32(n.angle);
                Flex(b, n.flex);
                break;
            case 6:
                b.Text(n.elementName);
                b.U32(static_cast<uint32_t>(n.x));
                b.U32(static_cast<uint32_t>(n.y));
                b.U32(static_cast<uint32_t>(n.fontIndex));
                b.F32(n.scaleX);
                b.F32(n.scaleY);
                b.F32(n.angle);
                b.U32(n.colour);
                b.F32(0);
                b.F32(0);
                b.Text(n.text);
                b.U32(static_cast<uint32_t>(n.alignment));
                for (int i = 0; i < 5; ++i) b.F32(i == 3 ? 100.0f : 0.0f);  // spacings, frame width 100, height 0
                b.U32(n.wrap);
                b.U32(0);
                b.U32(static_cast<uint32_t>(n.origin));
                Flex(b, n.flex);
                break;
            default: break;  // an unknown type carries nothing more
        }
        return label;
    }
};

}  // namespace

void WriteUILayers(Blob& out, const std::function<void(const std::string&)>& intern,
                   const std::vector<UINodeSpec>& top) {
    out.Label("uilr:chunk");
    out.U32(static_cast<uint32_t>(top.size()));
    Writer w{out, intern};
    // The list first, its targets after it.
    int number = 0;
    // Holds the label number of each top-level node. If the first node has two children, it owns 0
    // to 2 and the second starts at 3. A null entry records a number too, but it goes unused and
    // does not advance the count.
    std::vector<int> firsts;
    for (const UINodeSpec& n : top) {
        firsts.push_back(number);
        // Counts a node and its non-null descendants, whatever their types, exactly as Node
        // consumes numbers. Should the two differ, later list entries would point at the wrong
        // node. It is a std::function so that the lambda can call itself.
        std::function<int(const UINodeSpec&)> count = [&](const UINodeSpec& s) {
            int c = 1;
            for (const UINodeSpec& k : s.children)
                if (!k.nullEntry) c += count(k);
            return c;
        };
        number += n.nullEntry ? 0 : count(n);
    }
    // Nodes are numbered in pre-order as they are written.
    for (size_t i = 0; i < top.size(); ++i) {
        if (top[i].nullEntry)
            out.U32(0);
        else
            out.Abs("uilr:n" + std::to_string(firsts[i]));
    }
    // The nodes must be written in list order, since the numbers predicted above assume it.
    for (const UINodeSpec& n : top)
        if (!n.nullEntry) w.Node(n);
}

void AddUILayers(GameWriter& writer, const std::vector<UINodeSpec>& top) {
    writer.AddChunk("UILR", [top](Blob& out, const std::function<void(const std::string&)>& intern) {
        WriteUILayers(out, intern, top);
    });
}

}  // namespace vqgame
