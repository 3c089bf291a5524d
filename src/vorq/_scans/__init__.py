"""The bodies of the scan operations of a snapshot, one module per scan family, beside the frame
(`frame`) that every scan runs in. `vorq.snapshots` binds them onto `Snapshot`; nothing here imports
`vorq.snapshots`."""
