.pragma library

// Every visible item under `item` (itself included) for which `test` holds, in tree order.
function findAll(item, test) {
    const found = [];
    const walk = node => {
        if (!node || node.visible === false)
            return;
        if (test(node))
            found.push(node);
        const children = node.children || [];
        let sawContent = false;
        for (let i = 0; i < children.length; ++i) {
            sawContent = sawContent || children[i] === node.contentItem;
            walk(children[i]);
        }
        // A control's content may sit outside its children (a popup's, a page's).
        if (!sawContent && node.contentItem && node.contentItem !== node)
            walk(node.contentItem);
    };
    walk(item);
    return found;
}

// The first visible item showing exactly `text`, or null.
function findText(item, text) {
    const all = findAll(item, node => node.text === text);
    return all.length > 0 ? all[0] : null;
}

// Visible icons under `item`, by name.
function icons(item) {
    return findAll(item, node => node.name !== undefined && node.known !== undefined).map(node => node.name);
}
