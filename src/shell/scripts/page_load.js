// Tells the shell that a document has started.
window.__HOST_INVOKE__("__initialized", { url: window.location.href });
