// Every account, backup, database and lineage command is registered by the auth module now.
