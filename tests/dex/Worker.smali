# A second class whose methods share names and signatures with the entry operations:
# a check that looks at the method table alone, not at the class that defines each
# method, would take these for the bridge's.
.class final Ldev/velmorrow/quilora/Worker;
.super Ljava/lang/Object;

.method static takeInstall()Z
    .registers 1
    const/4 v0, 0x1
    return v0
.end method

.method static finish(Ljava/lang/String;Ljava/lang/String;I)V
    .registers 3
    return-void
.end method

.method static text(I)Ljava/lang/String;
    .registers 2
    const-string v0, "\u043a\u0430\u0440\u0442\u0430 \ud83c\udfb5"
    return-object v0
.end method
