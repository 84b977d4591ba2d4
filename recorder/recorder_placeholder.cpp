// The recorder window comes here.
